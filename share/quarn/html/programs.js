// What the programme list and the search results share: a programme row, and the detail panel
// with the picture, programme and time reservation, and (outside the remote-reservation pages)
// watching the programme's channel.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var bridge = window.QuarnBridge;
  var P = window.QuarnPages;

  // A row of a programme dictionary; a click opens its detail.
  function row(p, onChoose) {
    var tr = P.el('tr', {'class': 'row', 'data-object-id': p.objectId, 'data-start-date': p.startDate});
    if (p.recording) tr.classList.add('recording');
    tr.appendChild(P.el('td', {'class': 'date'}, P.dateText(p.startDate) + (p.endDate ? T('〜') + P.timeText(p.endDate) : '')));
    tr.appendChild(P.el('td', {'class': 'title'}, p.eventName || ''));
    tr.appendChild(P.el('td', {'class': 'channel'}, P.channelText(p.serviceInfo)));
    tr.appendChild(P.el('td', {'class': 'mark'}, p.recording ? T('録画中') : ''));
    tr.addEventListener('click', function () { onChoose(p); });
    return tr;
  }

  function table(id, headings) {
    var t = P.el('table', {'class': 'rows', id: id});
    var head = P.el('tr');
    headings.forEach(function (h) { head.appendChild(P.el('th', {}, h)); });
    var thead = P.el('thead');
    thead.appendChild(head);
    t.appendChild(thead);
    t.appendChild(P.el('tbody'));
    return t;
  }

  // Shows programme `objectId` in the element #detail.
  function detail(objectId) {
    var panel = document.getElementById('detail');
    bridge.request('ProgramInfo', {objectId: objectId}, function (p, ok) {
      if (!ok || !p || typeof p !== 'object') {
        P.status(T('番組が見つかりません'));
        return;
      }
      panel.textContent = '';
      panel.classList.remove('hidden');
      panel.setAttribute('data-object-id', objectId);
      panel.appendChild(P.el('h2', {'class': 'title'}, p.eventName || ''));
      panel.appendChild(P.el('div', {'class': 'when'},
                             P.dateText(p.startDate) + (p.endDate ? T('〜') + P.timeText(p.endDate) : '')));
      panel.appendChild(P.el('div', {'class': 'channel'}, P.channelText(p.serviceInfo)));
      var picture = P.el('img', {'class': 'thumbnail hidden', alt: ''});
      panel.appendChild(picture);
      if (p.eventDescription) panel.appendChild(P.el('p', {'class': 'description'}, p.eventDescription));
      (p.extendedItemInfo || []).forEach(function (item) {
        panel.appendChild(P.el('h3', {'class': 'item-name'}, item.itemName));
        panel.appendChild(P.el('p', {'class': 'item-text'}, item.extendedText));
      });
      bridge.request('GetProgramThumbnail', {objectId: objectId}, function (t, ok2) {
        var info = ok2 && t && t.thumbnailInfo;
        if (!info || typeof info.thumbnail !== 'string' || !info.thumbnail) return;
        picture.src = 'data:image/jpeg;base64,' + info.thumbnail;
        picture.classList.remove('hidden');
      });

      var program = P.reservationForm(panel, {}, false);
      var reserve = P.el('button', {'class': 'reserve'}, T('予約する'));
      reserve.addEventListener('click', function () {
        var v = program.values();
        v.recordTargetId = objectId;
        bridge.request('SetProgramReservation', v, function (data, ok3) {
          P.status(ok3 ? T('予約しました') : T('予約できませんでした'));
        });
      });
      program.element.appendChild(reserve);

      var service = p.serviceInfo || {};
      var timer = P.reservationForm(panel, {startDate: p.startDate,
                                            duration: p.endDate && p.startDate ? p.endDate - p.startDate : 1800}, true);
      timer.element.classList.add('timer');
      var timed = P.el('button', {'class': 'timer-reserve'}, T('時間指定で予約'));
      timed.addEventListener('click', function () {
        var v = timer.values();
        if (!v) {
          P.status(T('開始と長さを入れてください'));
          return;
        }
        v.recordTargetId = service.objectId;
        bridge.request('SetTimerReservation', v, function (data, ok3) {
          P.status(ok3 ? T('予約しました') : T('予約できませんでした'));
        });
      });
      timer.element.appendChild(timed);

      if (!P.remoteReservation && service.serviceId) {
        var watch = P.el('button', {'class': 'watch'}, T('このチャンネルを見る'));
        watch.addEventListener('click', function () {
          bridge.request('SelectChannel', {serviceId: service.serviceId, originalNetworkId: service.originalNetworkId});
        });
        panel.appendChild(watch);
      }
    });
  }

  window.QuarnPages.programRow = row;
  window.QuarnPages.programTable = table;
  window.QuarnPages.programDetail = detail;
})();
