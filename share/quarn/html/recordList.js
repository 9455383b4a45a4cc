// The recordings page: one row per recording the application lists (thumbnail, title, date,
// duration, channel, error state, protection) with play, protect, remove and write-to-disc
// controls; the list reloads on the recordings' pushes.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var bridge = window.QuarnBridge;
  var P = window.QuarnPages;
  var thumbnails = {};   // objectId -> data URL, or '' while asked / when there is none
  var contents = [];

  // The error states the application reports (1 is a recording without fault).
  var ERRORS = {2: T('録画中断'), 3: T('録画失敗'), 6: T('信号断'), 9: T('容量不足'), 10: T('電源断'), 11: T('チューナー不足'),
                12: T('録画失敗'), 13: T('録画失敗'), 14: T('録画失敗'), 19: T('録画失敗'), 28: T('録画失敗'), 32: T('録画失敗')};
  function stateText(c) {
    if (c.recordState === 2) return T('録画中');
    if (c.recErrorState === 1 || c.recErrorState === undefined) return '';
    return ERRORS[c.recErrorState] || T('エラー');
  }

  function build() {
    P.header('recordList', T('録画一覧'));
    var table = P.el('table', {'class': 'rows', id: 'contents'});
    var head = P.el('tr');
    ['', T('番組名'), T('録画日時'), T('長さ'), T('チャンネル'), T('状態'), T('保護'), ''].forEach(function (t) {
      head.appendChild(P.el('th', {}, t));
    });
    var thead = P.el('thead');
    thead.appendChild(head);
    table.appendChild(thead);
    table.appendChild(P.el('tbody'));
    document.body.appendChild(table);
    document.body.appendChild(P.el('div', {id: 'empty', 'class': 'empty hidden'}, T('録画番組はありません')));
  }

  function button(cls, text, onClick) {
    var b = P.el('button', {'class': cls}, text);
    b.addEventListener('click', function (e) { e.stopPropagation(); onClick(b); });
    return b;
  }

  function ids(c) { return [c.objectId]; }

  function row(c) {
    var info = c.programInfo || {};
    var tr = P.el('tr', {'class': 'row', 'data-object-id': c.objectId});
    if (c.playingState) tr.classList.add('playing');
    var thumb = P.el('td', {'class': 'thumb'});
    var img = P.el('img', {alt: ''});
    if (thumbnails[c.objectId]) img.src = thumbnails[c.objectId];
    thumb.appendChild(img);
    tr.appendChild(thumb);
    tr.appendChild(P.el('td', {'class': 'title'}, info.eventName || ''));
    tr.appendChild(P.el('td', {'class': 'date'}, P.dateText(c.recStartDate)));
    tr.appendChild(P.el('td', {'class': 'duration'}, P.durationText(c.recDuration)));
    tr.appendChild(P.el('td', {'class': 'channel'}, P.channelText(info.serviceInfo)));
    var state = P.el('td', {'class': 'state', 'data-error-state': c.recErrorState}, stateText(c));
    if (stateText(c) && c.recordState !== 2) state.classList.add('error');
    tr.appendChild(state);
    tr.appendChild(P.el('td', {'class': 'protection' + (c.deleteProtected ? ' protected' : '')},
                        c.deleteProtected ? T('保護') : ''));
    var actions = P.el('td', {'class': 'actions'});
    if (!P.remoteReservation) {
      actions.appendChild(button('play', T('再生'), function () {
        bridge.request('PlayMediaContent', {objectId: c.objectId, playmode: 0, resume: false});
      }));
    }
    actions.appendChild(button('protect', c.deleteProtected ? T('保護解除') : T('保護'), function (b) {
      b.disabled = true;
      bridge.request('ContentsProtect', {protection: !c.deleteProtected, objectIds: ids(c)}, function (data, ok) {
        b.disabled = false;
        if (!ok) P.status(T('保護を変更できませんでした'));
      });
    }));
    var remove = button('remove', T('削除'), function (b) {
      b.disabled = true;
      bridge.request('RemoveContents', {objectIds: ids(c)}, function (data, ok) {
        if (!ok) {
          b.disabled = false;
          P.status(T('削除できませんでした'));
        }
        load();
      });
    });
    remove.disabled = !!c.deleteProtected || c.recordState === 2;
    actions.appendChild(remove);
    actions.appendChild(button('write', T('ディスクに書き込む'), function () {
      bridge.request('StartWriter', {objectIds: ids(c)}, function (data, ok) {
        if (!ok) P.status(T('ディスクに書き込めませんでした'));
      });
    }));
    tr.appendChild(actions);
    return tr;
  }

  function render() {
    var body = document.querySelector('#contents tbody');
    body.textContent = '';
    contents.forEach(function (c) { body.appendChild(row(c)); });
    document.getElementById('empty').classList.toggle('hidden', contents.length > 0);
  }

  function askThumbnail(id) {
    if (thumbnails[id] !== undefined) return;
    thumbnails[id] = '';
    bridge.request('Thumbnail', {objectId: id}, function (data, ok) {
      if (!ok || !data || typeof data.thumbnail !== 'string' || !data.thumbnail) return;
      thumbnails[id] = 'data:image/jpeg;base64,' + data.thumbnail;
      var img = document.querySelector('tr.row[data-object-id="' + CSS.escape(id) + '"] td.thumb img');
      if (img) img.src = thumbnails[id];
    });
  }

  function load() {
    bridge.request('GetContentList', undefined, function (data, ok) {
      if (!ok || !Array.isArray(data)) return;
      contents = data.filter(function (c) { return c && typeof c.objectId === 'string'; });
      render();
      contents.forEach(function (c) { askThumbnail(c.objectId); });
    });
  }

  build();
  P.reloadOn(['UpdateContent', 'PlayContentUpdate', 'UpdateCurrentRecordingProgramList'], load);
})();
