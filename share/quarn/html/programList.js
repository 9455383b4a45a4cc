// The programme list: one broadcast day (date segment 0 to 7) of the ticked channels of a wave,
// one row per programme; a row opens its detail with picture and reservations. The list reloads
// when reservations or recordings change.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var bridge = window.QuarnBridge;
  var P = window.QuarnPages;
  var WAVES = [{type: 1, label: T('地デジ')}, {type: 2, label: 'BS'}, {type: 3, label: 'CS'}];
  var wave = 1;
  var day = 0;
  var programs = [];
  var asked = 0;

  function build() {
    var header = P.header('programList', T('番組表'));
    var waves = P.el('div', {id: 'waves'});
    WAVES.forEach(function (w) {
      var b = P.el('button', {'data-wave': w.type}, w.label);
      b.addEventListener('click', function () { wave = w.type; load(); });
      waves.appendChild(b);
    });
    header.appendChild(waves);
    var days = P.el('div', {id: 'days'});
    for (var i = 0; i < 8; ++i) {
      (function (segment) {
        var d = new Date(Date.now() + P.JAPAN_OFFSET_S * 1000 + segment * 86400000);
        var b = P.el('button', {'data-date-segment': segment}, (d.getUTCMonth() + 1) + '/' + d.getUTCDate());
        b.addEventListener('click', function () { day = segment; load(); });
        days.appendChild(b);
      })(i);
    }
    header.appendChild(days);
    document.body.appendChild(P.programTable('programs', [T('日時'), T('番組名'), T('チャンネル'), '']));
    document.body.appendChild(P.el('div', {id: 'empty', 'class': 'empty hidden'}, T('番組情報がありません')));
    document.body.appendChild(P.el('div', {id: 'detail', 'class': 'hidden'}));
  }

  function render() {
    document.querySelectorAll('#waves button').forEach(function (b) {
      b.classList.toggle('selected', Number(b.getAttribute('data-wave')) === wave);
    });
    document.querySelectorAll('#days button').forEach(function (b) {
      b.classList.toggle('selected', Number(b.getAttribute('data-date-segment')) === day);
    });
    var body = document.querySelector('#programs tbody');
    body.textContent = '';
    programs.forEach(function (p) {
      body.appendChild(P.programRow(p, function (chosen) { P.programDetail(chosen.objectId); }));
    });
    document.getElementById('empty').classList.toggle('hidden', programs.length > 0);
  }

  function load() {
    var mine = ++asked;
    render();
    bridge.request('GetProgramList', {broadcastType: wave, dateSegment: day}, function (data, ok) {
      if (mine !== asked) return;
      programs = ok && Array.isArray(data) ? data.filter(function (p) { return p && p.objectId !== null; }) : [];
      render();
    });
  }

  build();
  P.reloadOn(['UpdateReservations', 'UpdateCurrentRecordingProgramList'], load);
})();
