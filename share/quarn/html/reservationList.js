// The reservations page: one row per reservation (title, start, length, channel, state,
// repeat), a detail panel with the change form, and removal; the list reloads on
// "repUpdateReservations".
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var bridge = window.QuarnBridge;
  var P = window.QuarnPages;
  var reservations = [];
  var chosen = null;   // objectId of the reservation in the detail panel

  var STATES = {1: T('予約'), 2: T('録画準備中'), 4: T('録画中'), 5: T('録画済み'), 7: T('録画失敗')};
  var TYPES = {1: T('録画'), 2: T('番組予約'), 3: T('時間指定予約')};
  var DAYS = [T('日'), T('月'), T('火'), T('水'), T('木'), T('金'), T('土')];

  function repeatText(r) {
    var days = r.repeatParam && r.repeatParam.reserveDayOfWeek;
    if (!Array.isArray(days) || !days.length) return '';
    if (days.length === 7) return T('毎日');
    if (days.length === 1) return T('毎週%s').replace('%s', DAYS[days[0]]);
    return DAYS[days[0]] + T('〜') + DAYS[days[days.length - 1]];
  }
  function titleOf(r) {
    if (r.programInfo && r.programInfo.eventName) return r.programInfo.eventName;
    return TYPES[r.recordType] || '';
  }

  function build() {
    P.header('reservationList', T('予約一覧'));
    var table = P.el('table', {'class': 'rows', id: 'reservations'});
    var head = P.el('tr');
    [T('番組名'), T('開始'), T('長さ'), T('チャンネル'), T('状態'), T('繰り返し'), ''].forEach(function (t) {
      head.appendChild(P.el('th', {}, t));
    });
    var thead = P.el('thead');
    thead.appendChild(head);
    table.appendChild(thead);
    table.appendChild(P.el('tbody'));
    document.body.appendChild(table);
    document.body.appendChild(P.el('div', {id: 'empty', 'class': 'empty hidden'}, T('予約はありません')));
    document.body.appendChild(P.el('div', {id: 'detail', 'class': 'hidden'}));
  }

  function row(r) {
    var tr = P.el('tr', {'class': 'row', 'data-object-id': r.objectId});
    if (r.objectId === chosen) tr.classList.add('chosen');
    tr.appendChild(P.el('td', {'class': 'title'}, titleOf(r)));
    tr.appendChild(P.el('td', {'class': 'date'}, P.dateText(r.startDate)));
    tr.appendChild(P.el('td', {'class': 'duration'}, P.durationText(r.duration)));
    tr.appendChild(P.el('td', {'class': 'channel'}, P.channelText(r.serviceInfo)));
    var state = P.el('td', {'class': 'state'}, (STATES[r.reservationState] || '') + (r.duplication ? T(' (重複)') : ''));
    if (r.reservationState === 7) state.classList.add('error');
    tr.appendChild(state);
    tr.appendChild(P.el('td', {'class': 'repeat'}, repeatText(r)));
    var actions = P.el('td', {'class': 'actions'});
    var remove = P.el('button', {'class': 'remove'}, T('削除'));
    remove.addEventListener('click', function (e) {
      e.stopPropagation();
      remove.disabled = true;
      bridge.request('RemoveReservations', {objectIds: [r.objectId]}, function (data, ok) {
        if (!ok) {
          remove.disabled = false;
          P.status(T('予約を削除できませんでした'));
        }
      });
    });
    actions.appendChild(remove);
    tr.appendChild(actions);
    tr.addEventListener('click', function () { showDetail(r.objectId); });
    return tr;
  }

  function render() {
    var body = document.querySelector('#reservations tbody');
    body.textContent = '';
    reservations.forEach(function (r) { body.appendChild(row(r)); });
    document.getElementById('empty').classList.toggle('hidden', reservations.length > 0);
    if (chosen !== null && !reservations.some(function (r) { return r.objectId === chosen; })) hideDetail();
  }

  function hideDetail() {
    chosen = null;
    var detail = document.getElementById('detail');
    detail.textContent = '';
    detail.classList.add('hidden');
  }

  function showDetail(id) {
    bridge.request('ReservationInfo', {objectId: id}, function (r, ok) {
      if (!ok || !r || typeof r !== 'object' || r.objectId === undefined) {
        P.status(T('予約が見つかりません'));
        return;
      }
      chosen = r.objectId;
      document.querySelectorAll('#reservations tr.row').forEach(function (tr) {
        tr.classList.toggle('chosen', Number(tr.getAttribute('data-object-id')) === chosen);
      });
      var detail = document.getElementById('detail');
      detail.textContent = '';
      detail.setAttribute('data-object-id', r.objectId);
      detail.classList.remove('hidden');
      detail.appendChild(P.el('h2', {'class': 'title'}, titleOf(r)));
      detail.appendChild(P.el('div', {'class': 'when'}, P.dateText(r.startDate) + '  ' + P.durationText(r.duration)));
      detail.appendChild(P.el('div', {'class': 'channel'}, P.channelText(r.serviceInfo)));
      if (r.programInfo && r.programInfo.eventDescription)
        detail.appendChild(P.el('p', {'class': 'description'}, r.programInfo.eventDescription));
      var timed = r.recordType === 3;
      var form = P.reservationForm(detail, {
        days: r.repeatParam && r.repeatParam.reserveDayOfWeek, recordQuality: r.recordQuality,
        detachable: r.detachable, startDate: r.startDate, duration: r.duration
      }, timed);
      var change = P.el('button', {'class': 'change'}, T('変更'));
      change.addEventListener('click', function () {
        var v = form.values();
        if (!v) {
          P.status(T('開始と長さを入れてください'));
          return;
        }
        v.objectId = r.objectId;
        v.cloudRecording = !!r.cloudRecording;
        var name = 'ChangeProgramReservation';
        if (timed) {
          name = 'ChangeTimerReservation';
          v.recordTargetId = r.recordTargetId;
        }
        bridge.request(name, v, function (data, ok) {
          P.status(ok ? '' : T('予約を変更できませんでした'));
        });
      });
      form.element.appendChild(change);
    });
  }

  function load() {
    bridge.request('GetReservationList', {}, function (data, ok) {
      if (!ok || !Array.isArray(data)) return;
      reservations = data.filter(function (r) { return r && r.objectId !== undefined; });
      render();
    });
  }

  build();
  P.reloadOn(['UpdateReservations'], load);
})();
