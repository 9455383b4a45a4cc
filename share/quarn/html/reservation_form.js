// The reservation form the reservation and programme pages share: the repeat choices the
// application understands (once, one weekday, Monday to Friday, Monday to Saturday, every day),
// the recording quality and the detachable storage; for a time reservation also its start and
// length.
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var P = window.QuarnPages;
  var DAYS = [T('日'), T('月'), T('火'), T('水'), T('木'), T('金'), T('土')];
  var REPEATS = [{value: 'once', label: T('1回のみ'), days: []}];
  DAYS.forEach(function (d, i) { REPEATS.push({value: 'day' + i, label: T('毎週%s曜').replace('%s', d), days: [i]}); });
  REPEATS.push({value: 'weekdays', label: T('月〜金'), days: [1, 2, 3, 4, 5]});
  REPEATS.push({value: 'monsat', label: T('月〜土'), days: [1, 2, 3, 4, 5, 6]});
  REPEATS.push({value: 'daily', label: T('毎日'), days: [0, 1, 2, 3, 4, 5, 6]});
  var QUALITIES = [{value: 1, label: T('既定')}, {value: 2, label: T('高画質')}, {value: 3, label: T('標準')},
                   {value: 4, label: T('長時間')}];

  function select(name, options, chosen) {
    var s = P.el('select', {name: name});
    options.forEach(function (o) {
      var opt = P.el('option', {value: o.value}, o.label);
      if (String(o.value) === String(chosen)) opt.selected = true;
      s.appendChild(opt);
    });
    return s;
  }
  function labelled(text, control) {
    var l = P.el('label', {}, text);
    l.appendChild(control);
    return l;
  }
  // The repeat choice of a day list as the application reports it.
  function repeatOf(days) {
    if (!Array.isArray(days) || !days.length) return 'once';
    var key = days.join(',');
    for (var i = 0; i < REPEATS.length; ++i) if (REPEATS[i].days.join(',') === key) return REPEATS[i].value;
    return 'once';
  }
  function two(n) { return (n < 10 ? '0' : '') + n; }

  // A form into `parent`; `initial` {days, recordQuality, detachable, startDate, duration}; with
  // `timed` the start (Japan time) and the length in minutes too. Answers {element, values()}
  // where values() gives {reserveDayOfWeek, recordQuality, detachable[, startDate, duration]},
  // or null when the start or length cannot be read.
  window.QuarnPages.reservationForm = function (parent, initial, timed) {
    initial = initial || {};
    var form = P.el('div', {'class': 'form'});
    var repeat = select('repeat', REPEATS, repeatOf(initial.days));
    var quality = select('quality', QUALITIES, initial.recordQuality || 1);
    var detachable = P.el('input', {type: 'checkbox', name: 'detachable'});
    detachable.checked = !!initial.detachable;
    var start = null, minutes = null;
    if (timed) {
      var shown = '';
      if (typeof initial.startDate === 'number') {
        var d = new Date((initial.startDate + P.JAPAN_OFFSET_S) * 1000);
        shown = d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate()) + 'T' +
            two(d.getUTCHours()) + ':' + two(d.getUTCMinutes());
      }
      start = P.el('input', {type: 'datetime-local', name: 'start', value: shown});
      minutes = P.el('input', {type: 'number', name: 'minutes', min: '1', max: '1440',
                               value: initial.duration ? Math.round(initial.duration / 60) : 30});
      form.appendChild(labelled(T('開始'), start));
      form.appendChild(labelled(T('分'), minutes));
    }
    form.appendChild(labelled(T('繰り返し'), repeat));
    form.appendChild(labelled(T('画質'), quality));
    form.appendChild(labelled(T('外付け'), detachable));
    parent.appendChild(form);
    return {
      element: form,
      values: function () {
        var days = [];
        REPEATS.forEach(function (r) { if (r.value === repeat.value) days = r.days.slice(); });
        var v = {reserveDayOfWeek: days, recordQuality: Number(quality.value), detachable: detachable.checked};
        if (timed) {
          // The field is Japan time: read it as UTC and take the offset off.
          var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(start.value);
          var length = Number(minutes.value);
          if (!m || !(length > 0)) return null;
          v.startDate = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]) / 1000 - P.JAPAN_OFFSET_S;
          v.duration = Math.round(length * 60);
        }
        return v;
      }
    };
  };
})();
