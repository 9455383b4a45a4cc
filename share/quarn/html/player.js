// The recorded-playback page over the player: the recording's title, play, pause, skip back
// and forward, back to the start, stop, and a seek bar that tells the application where a drag
// starts, where it moves and where it is let go; the position and state come from
// "repFilePlayInfoUpdate".
(function () {
  'use strict';
  var bridge = window.QuarnBridge;
  var P = window.QuarnPages;
  var TRICK = {pause: 1, resume: 2, skipForward: 3, skipBack: 4, seek: 5, head: 7, stop: 10};
  var SEEK_START = 1, SEEK_MOVE = 2, SEEK_END = 3;
  var state = 0;          // 0 stopped, 2 playing, 3 paused
  var position = 0;       // 0.0 to 1.0 of the recording
  var dragging = false;
  var objectId = null;

  function build() {
    var bar = P.el('div', {id: 'player'});
    bar.appendChild(P.el('div', {id: 'title'}));
    var seek = P.el('div', {id: 'seekbar'});
    seek.appendChild(P.el('div', {id: 'seek-fill'}));
    seek.appendChild(P.el('div', {id: 'seek-knob'}));
    bar.appendChild(seek);
    var controls = P.el('div', {id: 'controls'});
    function control(id, text, code) {
      var b = P.el('button', {id: id}, text);
      b.addEventListener('click', function () { bridge.request('TrickPlay', {trickPlay: code}); });
      controls.appendChild(b);
      return b;
    }
    control('head', '⏮', TRICK.head);
    control('skip-back', '⏪', TRICK.skipBack);
    control('play', '▶', TRICK.resume);
    control('pause', '⏸', TRICK.pause);
    control('skip-forward', '⏩', TRICK.skipForward);
    control('stop', '⏹', TRICK.stop);
    controls.appendChild(P.el('span', {id: 'time'}, ''));
    bar.appendChild(controls);
    document.body.appendChild(bar);

    function at(e) {
      var r = seek.getBoundingClientRect();
      if (r.width <= 0) return 0;
      return Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    }
    function send(type, value) {
      bridge.request('TrickPlay', {trickPlay: TRICK.seek, seekPosition: value, seekType: type});
    }
    seek.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      dragging = true;
      seek.setPointerCapture(e.pointerId);
      position = at(e);
      show();
      send(SEEK_START, position);
      e.preventDefault();
    });
    seek.addEventListener('pointermove', function (e) {
      if (!dragging) return;
      position = at(e);
      show();
      send(SEEK_MOVE, position);
    });
    function end(e) {
      if (!dragging) return;
      dragging = false;
      position = at(e);
      show();
      send(SEEK_END, position);
    }
    seek.addEventListener('pointerup', end);
    seek.addEventListener('pointercancel', end);
  }

  var timeShown = '';
  function show() {
    var percent = (position * 100).toFixed(3) + '%';
    document.getElementById('seek-fill').style.width = percent;
    document.getElementById('seek-knob').style.left = percent;
    document.getElementById('time').textContent = timeShown;
    document.getElementById('play').classList.toggle('hidden', state === 2);
    document.getElementById('pause').classList.toggle('hidden', state !== 2);
    document.body.setAttribute('data-state', state);
  }

  function title(content) {
    if (!content || typeof content !== 'object') return;
    objectId = content.objectId;
    document.getElementById('player').setAttribute('data-object-id', objectId);
    document.getElementById('title').textContent = (content.programInfo && content.programInfo.eventName) || '';
  }

  build();
  show();
  bridge.onPush('FilePlayInfoUpdate', function (d) {
    if (!d || typeof d !== 'object') return;
    if (d.objectId !== objectId) {
      objectId = d.objectId;
      document.getElementById('player').setAttribute('data-object-id', objectId);
    }
    state = d.state;
    var current = Number(d.currentPos) / 1000, length = Number(d.duration) / 1000;
    timeShown = P.durationText(current) + ' / ' + P.durationText(length);
    // A drag in progress keeps its own position.
    if (!dragging) position = length > 0 ? Math.min(1, Math.max(0, current / length)) : 0;
    show();
  });
  bridge.onPush('PlayContentUpdate', title);
  bridge.onPush('ProgramStandby', function (d) { if (d && d.programType === 2) title(d); });
})();
