// The management pages' header: the page's title and the buttons that open the other pages
// (the application loads the page of the window type into the same window).
(function () {
  'use strict';
  var T = window.QuarnStrings.t;
  var P = window.QuarnPages;
  var PAGES = [{type: 4, id: 'recordList', label: T('録画一覧')},
               {type: 5, id: 'reservationList', label: T('予約一覧')},
               {type: 6, id: 'programList', label: T('番組表')},
               {type: 9, id: 'searchResult', label: T('番組検索')}];
  // Builds the header of page `current` (one of the ids above) and answers it.
  window.QuarnPages.header = function (current, title) {
    var header = P.el('header');
    header.appendChild(P.el('h1', {}, title));
    var nav = P.el('nav', {id: 'pages'});
    PAGES.forEach(function (p) {
      var b = P.el('button', {'data-window-type': p.type}, p.label);
      if (p.id === current) b.classList.add('selected');
      else b.addEventListener('click', function () { window.QuarnBridge.request('ShowWindow', {windowType: p.type}); });
      nav.appendChild(b);
    });
    header.appendChild(nav);
    document.body.appendChild(header);
    document.body.appendChild(P.el('div', {id: 'status'}));
    return header;
  };
})();
