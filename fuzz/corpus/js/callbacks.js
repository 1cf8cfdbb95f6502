// Every module method once, with a callback that throws.
MODS.forEach(function (m, i) { for (var f = 0; f < 12; f++) {
  try { C(i, f, ['x', 'y', function () { throw new Error('cb'); }]); } catch (e) {} } });
