// One part of following a chat answer, repeated without end, for bench/chat_memory/chat_memory.py:
//   ?channels=<n>  test_channel sends n messages on a new channel, round after round;
//   ?render=<n>    an answer's Markdown grows to n characters, rendered with chat_render every
//                  300 ms and drawn as the chat screen draws it, answer after answer.
// Every 10 rounds (or renders) it prints "QUOV-MEMORY-BENCH {"rounds": <n>, "count": <messages
// received, or renders drawn>}" on standard output.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var rounds = 0;
  var count = 0;
  var RENDER_MS = 300;

  function progress() {
    rounds += 1;
    if (rounds % 10 === 0) {
      console.log('QUOV-MEMORY-BENCH ' + JSON.stringify({ rounds: rounds, count: count }));
    }
  }

  function failed(error) {
    console.log('QUOV-MEMORY-BENCH-FAILED ' + JSON.stringify(String(error)));
  }

  function channels(batch) {
    var channel = new bridge.Channel();
    channel.onmessage = function () { count += 1; };
    bridge.invoke('test_channel', { onEvent: channel, count: batch }).then(function () {
      progress();
      setTimeout(function () { channels(batch); }, 0);
    }, failed);
  }

  var node = document.getElementById('answer');
  var markdown = '';
  var word = 0;
  function render(size) {
    if (markdown.length >= size) markdown = '';
    // About what 300 ms of a streamed answer adds: a few dozen words, a paragraph now and then.
    for (var i = 0; i < 30; i += 1, word += 1) {
      markdown += 'word' + word + (word % 60 === 59 ? '\n\n' : ' ');
    }
    bridge.invoke('chat_render', { markdown: markdown }).then(function (html) {
      node.innerHTML = html;
      count += 1;
      progress();
      setTimeout(function () { render(size); }, RENDER_MS);
    }, failed);
  }

  setTimeout(function () {
    if (params.has('render')) render(Number(params.get('render')));
    else channels(Number(params.get('channels') || 200));
  }, 1000);
})();
