// The programme search: a condition (keyword, genre, wave) registered with the application,
// then its results, one row per programme with the same detail as the programme list. The
// results are asked again when reservations or recordings change.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var bridge = window.QuarnBridge;
  var P = window.QuarnPages;
  // The condition's key: the results are asked with it, so only this page's condition answers.
  var KEY = 'searchResult';
  var GENRES = [{value: 255, label: T('すべて')}, {value: 0, label: T('ニュース')}, {value: 1, label: T('スポーツ')},
                {value: 2, label: T('情報')}, {value: 3, label: T('ドラマ')}, {value: 4, label: T('音楽')},
                {value: 5, label: T('バラエティ')}, {value: 6, label: T('映画')}, {value: 7, label: T('アニメ')},
                {value: 8, label: T('ドキュメンタリー')}, {value: 9, label: T('劇場')}, {value: 10, label: T('趣味')},
                {value: 11, label: T('福祉')}, {value: 15, label: T('その他')}];
  var WAVES = [{value: 0, label: T('すべて')}, {value: 2, label: T('地デジ')}, {value: 3, label: 'BS'},
               {value: 4, label: 'CS'}];
  var registered = false;
  var results = [];

  function select(id, options) {
    var s = P.el('select', {id: id});
    options.forEach(function (o) { s.appendChild(P.el('option', {value: o.value}, o.label)); });
    return s;
  }

  function build() {
    var header = P.header('searchResult', T('番組検索'));
    var form = P.el('div', {id: 'condition'});
    form.appendChild(P.el('input', {id: 'keyword', type: 'search', placeholder: T('キーワード')}));
    form.appendChild(select('genre', GENRES));
    form.appendChild(select('wave', WAVES));
    var search = P.el('button', {id: 'search'}, T('検索'));
    search.addEventListener('click', register);
    form.appendChild(search);
    header.appendChild(form);
    document.body.appendChild(P.programTable('results', [T('日時'), T('番組名'), T('チャンネル'), '']));
    document.body.appendChild(P.el('div', {id: 'empty', 'class': 'empty hidden'}, T('該当する番組はありません')));
    document.body.appendChild(P.el('div', {id: 'detail', 'class': 'hidden'}));
  }

  function register() {
    var keyword = document.getElementById('keyword').value;
    var condition = {key: KEY, keywords: keyword ? [keyword] : [],
                     genre: {main: Number(document.getElementById('genre').value)},
                     broadcastType: Number(document.getElementById('wave').value)};
    bridge.request('RegistProgramSearchCondition', condition, function (data, ok) {
      if (!ok) {
        P.status(T('検索条件を登録できませんでした'));
        return;
      }
      registered = true;
      load();
    });
  }

  function render() {
    var body = document.querySelector('#results tbody');
    body.textContent = '';
    results.forEach(function (p) {
      body.appendChild(P.programRow(p, function (chosen) { P.programDetail(chosen.objectId); }));
    });
    document.getElementById('empty').classList.toggle('hidden', !registered || results.length > 0);
  }

  function load() {
    if (!registered) return;
    bridge.request('SearchProgramList', {searchKey: KEY}, function (data, ok) {
      results = ok && Array.isArray(data) ? data.filter(function (p) { return p && p.objectId !== null; }) : [];
      render();
    });
  }

  // A condition this page registered before (the application keeps the last one) is shown again.
  function restore() {
    bridge.request('ProgramSearchConditions', undefined, function (data, ok) {
      var c = ok && Array.isArray(data) ? data[0] : null;
      if (!c || c.key !== KEY) return;
      document.getElementById('keyword').value = Array.isArray(c.keywords) && c.keywords[0] ? c.keywords[0] : '';
      if (c.genre && c.genre.main !== undefined) document.getElementById('genre').value = String(c.genre.main);
      if (c.broadcastType !== undefined) document.getElementById('wave').value = String(c.broadcastType);
      registered = true;
      load();
    });
  }

  build();
  render();
  window.QuarnBridge.onConnect(restore);
  P.reloadOn(['UpdateReservations', 'UpdateCurrentRecordingProgramList'], load);
})();
