// Notifications and links: the platform's registrations, notifications, URLs
// and user activities arrive as NativeEvents events. Listeners added while
// the application starts see every event, also those sent before it ran.
SampleDemos.push(function () {
  function log(name) {
    NativeEvents.addListener(name, function (body) {
      console.log('event ' + name + ': ' + JSON.stringify(body));
    });
  }
  ['notificationSettingsRegistered', 'remoteNotificationsRegistered',
   'remoteNotificationRegistrationError', 'localNotificationReceived'].forEach(log);

  NativeEvents.addListener('remoteNotificationReceived', function (body) {
    var content = body.content || {};
    var alert = content.aps && content.aps.alert;
    console.log('notification: ' + (alert || '(silent)') +
                (content.orderId ? ' -> order ' + content.orderId : ''));
  });
  NativeEvents.addListener('url', function (body) {
    console.log('open link ' + body.url + (body.sourceApplication ? ' from ' + body.sourceApplication : ''));
  });
  NativeEvents.addListener('userActivity', function (body) {
    console.log('continue ' + body.activityType + (body.webpageURL ? ' at ' + body.webpageURL : ''));
  });
});
