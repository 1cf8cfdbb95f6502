// Wallet passes: availability, the sample pass that the sample device has
// installed (found, then shown), and a pass download that fails. The bundle
// cannot know where the app lives on disk, so the download of a pass file is
// shown with one that does not exist.
SampleDemos.push(function (M) {
  var P = M.PassInterface;
  if (!P) return;
  var serial = 'ZM-SAMPLE-0001';
  var type = 'pass.com.example.zelvan.rewards';
  P.isPassKitAvailable(show('wallet available'));
  P.passAlreadyLoaded(serial, type, function (error, installed) {
    show('wallet sample pass installed')(error, installed);
    if (installed) P.displayPass(serial, type);
  });
  P.getPass('file:///nonexistent/zelvan/sample.pkpass', show('wallet pass from a missing file'));
});
