// What the management pages and the player page share: element building, Japan-time dates and
// durations, the page mode (the "_ohd" folders are the remote-reservation pages, which show no
// playback or live controls), a list reload that follows the bridge's pushes, and a status line.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var JAPAN_OFFSET_S = 9 * 3600;

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (attrs[k] !== undefined && attrs[k] !== null) e.setAttribute(k, attrs[k]);
    });
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function two(n) { return (n < 10 ? '0' : '') + n; }

  // Seconds since 1970 as Japan time (UTC+9, no daylight saving), whatever the host's zone.
  function japan(seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds)) return null;
    return new Date((seconds + JAPAN_OFFSET_S) * 1000);
  }
  var WEEKDAYS = [T('日'), T('月'), T('火'), T('水'), T('木'), T('金'), T('土')];
  function dateText(seconds) {
    var d = japan(seconds);
    if (!d) return '';
    return d.getUTCFullYear() + '/' + two(d.getUTCMonth() + 1) + '/' + two(d.getUTCDate()) + '(' +
        WEEKDAYS[d.getUTCDay()] + ') ' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes());
  }
  function timeText(seconds) {
    var d = japan(seconds);
    return d ? two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) : '';
  }
  // "1:02:03" or "2:03" for a count of seconds.
  function durationText(seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds) || seconds < 0) return '';
    var s = Math.floor(seconds);
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return (h > 0 ? h + ':' + two(m) : String(m)) + ':' + two(r);
  }
  function channelText(serviceInfo) {
    if (!serviceInfo || serviceInfo.digitalNumber === undefined) return '';
    var number = String(serviceInfo.digitalNumber);
    if (serviceInfo.branchNumber !== null && serviceInfo.branchNumber !== undefined) number += '-' + serviceInfo.branchNumber;
    return number + ' ' + (serviceInfo.serviceName || '');
  }

  // Calls `load` now and again shortly after each push of the names (several pushes of one
  // change come together, so they make one reload).
  function reloadOn(names, load, delayMs) {
    var timer = null;
    var wait = delayMs === undefined ? 300 : delayMs;
    names.forEach(function (name) {
      window.QuarnBridge.onPush(name, function () {
        if (timer !== null) window.clearTimeout(timer);
        timer = window.setTimeout(function () { timer = null; load(); }, wait);
      });
    });
    window.QuarnBridge.onConnect(load);
  }

  function status(text) {
    var s = document.getElementById('status');
    if (s) s.textContent = text || '';
  }

  window.QuarnPages = {
    el: el,
    dateText: dateText,
    timeText: timeText,
    durationText: durationText,
    channelText: channelText,
    reloadOn: reloadOn,
    status: status,
    // The remote-reservation pages (folders "…_ohd"): no playback and no live controls.
    remoteReservation: /_ohd\//.test(window.location.pathname),
    JAPAN_OFFSET_S: JAPAN_OFFSET_S
  };
})();
