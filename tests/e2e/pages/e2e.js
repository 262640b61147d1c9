// Drives the bridge through a real round trip of each kind and prints one line of results on
// standard output (the test build writes page console messages there), where the test reads it.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var channelRef = null;
  // Text a page could put in a value that must come back as it went: controls, quotes, line and
  // paragraph separators, a closing script tag, a character outside the BMP.
  var HOSTILE = 'a\u0000\u0001\u001f"\\/\u2028\u2029</script><!--\n\u00e9\ud83d\ude00\u007f';
  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: error, type: typeof error }; });
  }
  function channelRound() {
    return new Promise(function (resolve) {
      var got = [];
      var channel = new bridge.Channel();
      channel.onmessage = function (message) { got.push(message.n); };
      bridge.invoke('test_channel', { onEvent: channel, count: 3 }).then(function () {
        channelRef = JSON.parse(JSON.stringify(channel));
        // Messages are scripts queued before the answer; give them a turn to run.
        setTimeout(function () { resolve(got); }, 200);
      }, function (error) { resolve('error: ' + error); });
    });
  }
  // app_account answers once the sign-in cookie is there, and rejects until then.
  function signedIn() {
    return bridge.invoke('app_account').catch(function () {
      return new Promise(function (resolve) { setTimeout(resolve, 200); }).then(signedIn);
    });
  }
  function run() {
    if (params.get('framed')) {  // shown inside another page's frame, which must never happen
      console.log('QUOV-E2E-FRAMED ' + JSON.stringify({ bridge: !!bridge }));
      return;
    }
    if (!bridge) {
      console.log('QUOV-E2E ' + JSON.stringify({ bridge: false }));
      return;
    }
    Promise.all([
      settle(bridge.invoke('test_echo', { value: 'ping' })),
      settle(bridge.invoke('test_echo_async', { value: 'päng 中' })),
      settle(bridge.invoke('test_fail')),
      settle(bridge.invoke('test_echo', { value: 7 })),
      settle(bridge.invoke('no_such_command', {})),
      channelRound(),
      settle(bridge.invoke('shell:toggle_maximize').then(function () {
        return bridge.invoke('shell:toggle_maximize');
      })),
      settle(bridge.invoke('test_echo', { value: HOSTILE })),
    ]).then(function (r) {
      var result = {
        bridge: true, origin: location.origin, language: navigator.language,
        echo: r[0], echoAsync: r[1], fail: r[2], badArgs: r[3], unknown: r[4], channel: r[5],
        maximize: r[6], channelRef: channelRef,
        hostileEcho: r[7].ok === true && r[7].value === HOSTILE,
        storage: localStorage.getItem('quov.view.e2e')
      };
      localStorage.setItem('quov.view.e2e', 'kept');
      document.getElementById('state').textContent = 'done';
      console.log('QUOV-E2E ' + JSON.stringify(result));
      // ?reload=1: the same round trips once more in a second document of the same view.
      if (params.get('reload') && !sessionStorage.getItem('quov.e2e.reloaded')) {
        sessionStorage.setItem('quov.e2e.reloaded', '1');
        location.reload();
        return;
      }
      // ?open=<path>: then show that page of the service's site in the `web` window.
      var open = params.get('open');
      // ?alert=<task>: then a notification whose click opens that report.
      var alert = params.get('alert');
      if (alert) bridge.invoke('test_alert', { title: 'Report ready', body: 'Q3 <deals> & more', task: alert });
      // ?quiet=<n>: then n notifications without a target.
      for (var quiet = Number(params.get('quiet')) || 0; quiet > 0; quiet -= 1) {
        bridge.invoke('test_alert', { title: 'Note', body: String(quiet), task: '' });
      }
      if (open) bridge.invoke('app_open_website', { path: open }).catch(function (e) {
        console.log('QUOV-E2E-OPEN-FAILED ' + JSON.stringify(e));
      });
      // ?signed=1 with ?open=: then a line once the page opened there has signed the program in.
      if (open && params.get('signed')) signedIn().then(function () { console.log('QUOV-E2E-SIGNED-IN'); });
      // ?screen=<page>: then show that screen in this window, once signed in when ?open= signs in.
      var screen = params.get('screen');
      if (screen) (open ? signedIn() : Promise.resolve()).then(function () { location.href = screen; });
      // ?site=<path>: then hand that path to app_open_site, as the screens' links do.
      var site = params.get('site');
      if (site) bridge.invoke('app_open_site', { path: site }).catch(function (e) {
        console.log('QUOV-E2E-SITE-FAILED ' + JSON.stringify(e));
      });
    });
  }
  // Hiding and showing the window must reach the page: the screens re-read their data when
  // they become visible again.
  document.addEventListener('visibilitychange', function () {
    console.log('QUOV-E2E-VISIBILITY ' + JSON.stringify(document.visibilityState));
  });
  // The page's width in CSS pixels, whenever it changes: zooming the page changes it.
  var width = 0;
  setInterval(function () {
    if (window.innerWidth === width) return;
    width = window.innerWidth;
    console.log('QUOV-E2E-WIDTH ' + width);
  }, 50);
  requestAnimationFrame(function () {
    console.log('QUOV-E2E-DRAWN ' + Math.round(performance.now()));
    run();
  });
})();
