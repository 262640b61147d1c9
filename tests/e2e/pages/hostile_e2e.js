// Hostile input through the real bridge, driven by tests/e2e/hostile_e2e.py: each case runs while
// test_main_loop_stall measures the longest the program's main loop was held, and prints one line
// "QUOV-HOSTILE-<CASE> {"stall": ms, ...what came of it}" on standard output.
// ?cases=json,chat,deep,long,pdf (in that order; the script sets the fake service up first).
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var PDF_WAIT_MS = 4000;
  var steps = window.quovE2eSteps('QUOV-HOSTILE');
  var report = steps.report;

  function later(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // The outcome of a call as {ok, value} or {ok: false, error}.
  function settled(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: String(error) }; });
  }

  // A call with argument text of the page's own making, posted as the bridge posts its calls.
  function rawCall(name, args) {
    var id = 1e12 + Math.floor(Math.random() * 1e6);
    return new Promise(function (resolve) {
      document.addEventListener('quov-bridge-reply', function listener(event) {
        var detail = String(event.detail);
        var end = detail.indexOf('\n');
        var head = JSON.parse(end < 0 ? detail : detail.slice(0, end));
        if (head.id !== id) return;
        document.removeEventListener('quov-bridge-reply', listener);
        resolve(head.ok ? { ok: true } : { ok: false, error: head.error });
      });
      document.dispatchEvent(new CustomEvent('quov-bridge-call',
        { detail: JSON.stringify({ id: id, name: name, args: args }) }));
    });
  }

  // Runs one case between two readings of the stall probe.
  function measured(name, run) {
    return bridge.invoke('test_main_loop_stall').then(run).then(function (outcome) {
      return bridge.invoke('test_main_loop_stall').then(function (stall) {
        outcome.stall = stall;
        report(name.toUpperCase(), outcome);
      });
    });
  }

  // The chat screen's way with an answer: text appended, rendered at most every 300 ms, the
  // final answer drawn.
  function chat() {
    var markdown = '';
    var timer = null;
    var cut = false;
    var final = null;
    var renders = 0;
    var body = document.getElementById('answer');
    function redraw() {
      timer = null;
      renders += 1;
      bridge.invoke('chat_render', { markdown: markdown }).then(function (html) {
        if (final === null) body.innerHTML = html;
      });
    }
    var channel = new bridge.Channel();
    channel.onmessage = function (event) {
      if (event.kind === 'text') {
        markdown += event.content;
        if (timer === null && final === null) timer = setTimeout(redraw, 300);
      } else if (event.kind === 'cut') {
        cut = true;
      } else if (event.kind === 'final') {
        final = event.html;
        clearTimeout(timer);
        body.innerHTML = final;
      }
    };
    return bridge.invoke('chat_follow', { taskId: 'hostile-1', conversationId: null, onEvent: channel })
      .then(function () {
        return later(500).then(function () {
          return { text: markdown.length, cut: cut, final: final === null ? 0 : final.length, renders: renders };
        });
      });
  }

  // 1,000,000 arrays deep is refused for its length already; 500,000 deep fits the length.
  function deep() {
    function nested(depth) {
      return rawCall('test_echo', '{"value":' + '['.repeat(depth) + ']'.repeat(depth) + '}');
    }
    return nested(1000000).then(function (deepest) {
      return nested(500000).then(function (deep) {
        return { ok: deepest.ok || deep.ok, errors: [deepest.error, deep.error] };
      });
    });
  }

  function long() {
    return rawCall('test_echo', '{"value":"' + 'x'.repeat(32 << 20) + '"}');
  }

  function pdfs() {
    return bridge.invoke('deals_add_folder').then(function (folder) {
      report('FOLDER', folder);
      return ['huge-image.pdf', 'many-pages.pdf'].reduce(function (done, file) {
        return done.then(function () {
          return measured('pdf-' + file.split('.')[0], function () {
            return settled(bridge.invoke('deals_open_source', { id: folder, path: file, page: 1, quote: null }))
              .then(function (opened) { return later(PDF_WAIT_MS).then(function () { return opened; }); });
          });
        });
      }, Promise.resolve());
    });
  }

  var CASES = {
    json: function () { return measured('json', function () { return settled(bridge.invoke('app_reports')); }); },
    chat: function () { return measured('chat', chat); },
    deep: function () { return measured('deep', deep); },
    long: function () { return measured('long', long); },
    pdf: pdfs
  };

  function start() {
    bridge.invoke('app_open_website', { path: '/chat' });
    steps.until('app_account', {}, steps.always).then(function () {
      report('SIGNED-IN', null);
      return (params.get('cases') || '').split(',').filter(Boolean).reduce(function (done, name) {
        return done.then(CASES[name]);
      }, Promise.resolve());
    }).then(function () {
      report('DONE', null);
    }).catch(function (error) {
      report('FAILED', String(error));
    });
  }

  if (!bridge) report('FAILED', 'no bridge');
  else start();
})();
