// The live preview page: the ticked channels of a wave with number, name, ranking figure and
// programme on air, the channel on view marked; choosing an entry selects it; up and down,
// volume, mute and captions. Features the application lists in "notSupportedItem" are hidden
// (elements with a data-feature number). The panel shows while the viewer uses the player
// (pointer moves, presses, wheel turns and keys, in the page or told by the application through
// QuarnPanel.use()) and leaves the picture after a few seconds without use.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var bridge = window.QuarnBridge;
  var WAVES = [{type: 1, label: T('地デジ')}, {type: 2, label: 'BS'}, {type: 3, label: 'CS'}];
  // Feature numbers of this page's parts (the pages' own choice).
  var FEATURE_RANKING = 4;
  var FEATURE_CAPTIONS = 18;
  var wave = 1;
  var channels = [];
  var programs = {};      // channel objectId -> programme name
  var selectedIndex = -1;
  var hidden = [];
  var muted = false;

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  var PANEL_IDLE_MS = 5000;
  var panelTimer = null;

  function panelIdle() {
    panelTimer = null;
    var panel = document.getElementById('panel');
    if (panel) panel.classList.add('away');
  }

  function usePanel() {
    var panel = document.getElementById('panel');
    if (!panel) return;
    panel.classList.remove('away');
    if (panelTimer !== null) window.clearTimeout(panelTimer);
    panelTimer = window.setTimeout(panelIdle, PANEL_IDLE_MS);
  }
  window.QuarnPanel = {use: usePanel};

  function build() {
    var panel = el('div', {id: 'panel'});
    var tabs = el('div', {id: 'waves'});
    WAVES.forEach(function (w) {
      var b = el('button', {'data-wave': w.type}, w.label);
      b.addEventListener('click', function () { showWave(w.type); });
      tabs.appendChild(b);
    });
    panel.appendChild(tabs);
    panel.appendChild(el('ul', {id: 'channels'}));
    panel.appendChild(el('div', {id: 'empty', 'class': 'hidden'}, T('チャンネルがありません')));
    var controls = el('div', {id: 'controls'});
    var up = el('button', {id: 'channel-up'}, '▲');
    up.addEventListener('click', function () { bridge.request('UpDownSelectChannel', {direction: 1}); refreshSoon(); });
    var down = el('button', {id: 'channel-down'}, '▼');
    down.addEventListener('click', function () { bridge.request('UpDownSelectChannel', {direction: -1}); refreshSoon(); });
    var volume = el('input', {id: 'volume', type: 'range', min: '0', max: '1', step: '0.05', value: '1'});
    volume.addEventListener('input', function () { bridge.request('AudioVolume', {value: parseFloat(volume.value)}); });
    var mute = el('button', {id: 'mute'}, T('消音'));
    mute.addEventListener('click', function () {
      muted = !muted;
      bridge.request('Mute', {mode: muted});
      mute.classList.toggle('selected', muted);
    });
    var captions = el('button', {id: 'captions', 'data-feature': FEATURE_CAPTIONS}, T('字幕'));
    captions.addEventListener('click', function () { bridge.request('SetSubTitle'); });
    [up, down, volume, mute, captions].forEach(function (c) { controls.appendChild(c); });
    panel.appendChild(controls);
    document.body.appendChild(panel);
    document.addEventListener('keydown', onKey);
    ['mousemove', 'mousedown', 'wheel', 'keydown'].forEach(function (name) {
      document.addEventListener(name, usePanel, true);
    });
    usePanel();
  }

  function applyHidden() {
    document.querySelectorAll('[data-feature]').forEach(function (e) {
      e.classList.toggle('hidden', hidden.indexOf(Number(e.getAttribute('data-feature'))) >= 0);
    });
  }

  function render() {
    document.querySelectorAll('#waves button').forEach(function (b) {
      b.classList.toggle('selected', Number(b.getAttribute('data-wave')) === wave);
    });
    var list = document.getElementById('channels');
    list.textContent = '';
    channels.forEach(function (c, i) {
      var item = el('li', {'data-service-id': c.serviceId, 'data-network-id': c.originalNetworkId,
                           'data-object-id': c.objectId});
      if (c.previewing) item.classList.add('previewing');
      if (i === selectedIndex) item.classList.add('selected');
      var number = String(c.digitalNumber);
      if (c.branchNumber !== null && c.branchNumber !== undefined) number += '-' + c.branchNumber;
      item.appendChild(el('span', {'class': 'number'}, number));
      var name = el('span', {'class': 'name'}, c.serviceName === null ? '' : c.serviceName);
      var program = programs[c.objectId];
      name.appendChild(el('span', {'class': 'program'}, program || ''));
      item.appendChild(name);
      item.appendChild(el('span', {'class': 'ranking', 'data-feature': FEATURE_RANKING},
                          c.previewPoint ? c.previewPoint : ''));
      item.addEventListener('click', function () { choose(i); });
      list.appendChild(item);
    });
    document.getElementById('empty').classList.toggle('hidden', channels.length > 0);
    applyHidden();
  }

  function choose(i) {
    var c = channels[i];
    if (!c) return;
    selectedIndex = i;
    bridge.request('SelectChannel', {serviceId: c.serviceId, originalNetworkId: c.originalNetworkId});
    refreshSoon();
  }

  function onKey(e) {
    if (!channels.length) return;
    if (e.key === 'ArrowDown') selectedIndex = Math.min(channels.length - 1, selectedIndex + 1);
    else if (e.key === 'ArrowUp') selectedIndex = Math.max(0, selectedIndex - 1);
    else if (e.key === 'Enter') { choose(selectedIndex); return; }
    else return;
    e.preventDefault();
    render();
  }

  function loadChannels() {
    var asked = wave;
    bridge.request('ServiceListWithPreviewPoint', {broadcastType: asked}, function (data, ok) {
      if (asked !== wave) return;
      if (ok && Array.isArray(data)) {
        channels = data;
        render();
        return;
      }
      // No ranking list: the channels alone.
      bridge.request('ServiceList', {broadcastType: asked}, function (list, ok2) {
        if (asked !== wave) return;
        channels = ok2 && Array.isArray(list) ? list : [];
        render();
      });
    });
    bridge.request('CurrentProgramList', {broadcastType: asked}, function (data, ok) {
      if (!ok || !Array.isArray(data)) return;
      programs = {};
      data.forEach(function (p) {
        if (p && p.serviceInfo && p.eventName) programs[p.serviceInfo.objectId] = p.eventName;
      });
      render();
    });
  }

  var refreshTimer = null;
  function refreshSoon() {
    if (refreshTimer !== null) window.clearTimeout(refreshTimer);
    refreshTimer = window.setTimeout(function () { refreshTimer = null; loadChannels(); }, 500);
  }

  function showWave(type) {
    wave = type;
    selectedIndex = -1;
    channels = [];
    render();
    loadChannels();
  }

  build();
  render();
  bridge.onConnect(function () {
    bridge.request('Initialize', undefined, function (data) {
      hidden = data && Array.isArray(data.notSupportedItem) ? data.notSupportedItem : [];
      applyHidden();
    });
    bridge.request('CurrentState', undefined, function (data) {
      if (!data) return;
      document.getElementById('volume').value = data.audioVolume;
      muted = !!data.mute;
      document.getElementById('mute').classList.toggle('selected', muted);
    });
    loadChannels();
  });
  ['ProgramStandby', 'PreviewProgramUpdate'].forEach(function (name) { bridge.onPush(name, refreshSoon); });
})();
