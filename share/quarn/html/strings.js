// The pages' texts in the viewer's language. Each page writes its texts in Japanese and shows
// them through QuarnStrings.t, which gives the English text when the page's language is not
// Japanese. The language is the "lang" of the page's URL query, which the application sets from
// the viewer's locale (the browser's own language when the query has none).
(function () {
  'use strict';
  var EN = {
    ' (重複)': ' (overlap)', '1回のみ': 'Once', '〜': '–', 'このチャンネルを見る': 'Watch this channel',
    'すべて': 'All', 'その他': 'Other', 'アニメ': 'Animation', 'エラー': 'Error', 'キーワード': 'Keyword',
    'スポーツ': 'Sports', 'チャンネル': 'Channel', 'チャンネルがありません': 'No channels',
    'チューナー不足': 'No free tuner', 'ディスクに書き込む': 'Write to disc',
    'ディスクに書き込めませんでした': 'The recording could not be written to a disc.',
    'ドキュメンタリー': 'Documentary', 'ドラマ': 'Drama', 'ニュース': 'News', 'バラエティ': 'Variety',
    '予約': 'Reserved', '予約が見つかりません': 'The reservation was not found.', '予約しました': 'Reserved.',
    '予約する': 'Reserve', '予約できませんでした': 'The reservation was not made.', '予約はありません': 'No reservations',
    '予約を削除できませんでした': 'The reservation could not be deleted.',
    '予約を変更できませんでした': 'The reservation could not be changed.', '予約一覧': 'Reservations',
    '保護': 'Protect', '保護を変更できませんでした': 'The protection could not be changed.',
    '保護解除': 'Unprotect', '信号断': 'Signal lost', '再生': 'Play', '分': ' min', '削除': 'Delete',
    '削除できませんでした': 'The recording could not be deleted.', '劇場': 'Theatre', '地デジ': 'Terrestrial',
    '変更': 'Change', '外付け': 'External', '字幕': 'Captions', '容量不足': 'Disk full', '情報': 'Information',
    '既定': 'Default', '日時': 'Date', '映画': 'Movies', '時間指定で予約': 'Reserve by time',
    '時間指定予約': 'Time reservation', '毎週%s曜': 'Every %s', '毎週%s': 'Every %s', '検索': 'Search',
    '検索条件を登録できませんでした': 'The search could not be saved.', '標準': 'Standard', '毎日': 'Every day',
    '毎週': 'Every week', '消音': 'Mute', '状態': 'State', '画質': 'Quality', '番組が見つかりません': 'No programmes found',
    '番組予約': 'Programme reservation', '番組名': 'Title', '番組情報がありません': 'No programme information',
    '番組検索': 'Search', '番組表': 'Guide', '福祉': 'Welfare', '繰り返し': 'Repeat',
    '該当する番組はありません': 'No programmes match', '趣味': 'Hobbies', '録画': 'Recording',
    '録画一覧': 'Recordings', '録画中': 'Recording', '録画中断': 'Interrupted', '録画失敗': 'Failed',
    '録画日時': 'Recorded', '録画済み': 'Recorded', '録画準備中': 'Preparing', '録画番組はありません': 'No recordings',
    '長さ': 'Length', '長時間': 'Long', '開始': 'Start', '開始と長さを入れてください': 'Enter the start and the length.',
    '電源断': 'Power lost', '音楽': 'Music', '高画質': 'High quality',
    '日': 'Sun', '月': 'Mon', '火': 'Tue', '水': 'Wed', '木': 'Thu', '金': 'Fri', '土': 'Sat',
    '月〜金': 'Mon–Fri', '月〜土': 'Mon–Sat'
  };
  var asked = new URLSearchParams(window.location.search).get('lang');
  var language = asked || (navigator.language || 'ja');
  language = /^ja\b/.test(language) ? 'ja' : 'en';
  document.documentElement.lang = language;
  window.QuarnStrings = {
    language: language,
    t: function (ja) { return language === 'ja' || !Object.prototype.hasOwnProperty.call(EN, ja) ? ja : EN[ja]; },
    EN: EN
  };
})();
