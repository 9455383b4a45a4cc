// The pages' link to the application: a web socket to the bridge on this host, with the port
// and the launch's token from the page's query. Requests carry a SessionId of their own
// (a counter) and their replies are matched by it; pushes (SessionId "0") go to the
// handlers registered for their name. A lost connection is tried again, at most every 5 s.
(function () {
  'use strict';
  var query = new URLSearchParams(window.location.search);
  var port = query.get('port') || '51101';
  var token = query.get('token') || '';
  var socket = null;
  var open = false;
  var nextSessionId = 1;
  var waiting = {};          // SessionId -> callback of the reply
  var pushHandlers = {};     // "rep..." -> [callback]
  var connectHandlers = [];
  var outbox = [];
  var lastAttempt = 0;
  var retryTimer = null;
  var RETRY_MS = 5000;

  function connect() {
    retryTimer = null;
    lastAttempt = Date.now();
    try {
      socket = new WebSocket('ws://127.0.0.1:' + port + '/?token=' + encodeURIComponent(token));
    } catch (e) {
      scheduleRetry();
      return;
    }
    socket.onopen = function () {
      open = true;
      var pending = outbox;
      outbox = [];
      pending.forEach(function (text) { socket.send(text); });
      connectHandlers.forEach(function (h) { h(); });
    };
    socket.onmessage = function (event) {
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (!message || typeof message !== 'object') return;
      var id = message.SessionId;
      if (id === '0' && typeof message.ApiName === 'string' && message.ApiName.indexOf('rep') === 0) {
        (pushHandlers[message.ApiName] || []).forEach(function (h) { h(message.Data); });
        return;
      }
      var done = waiting[id];
      if (done) {
        delete waiting[id];
        done(message.Data, message.Result === 'success');
      }
    };
    socket.onclose = function () {
      open = false;
      socket = null;
      scheduleRetry();
    };
  }

  function scheduleRetry() {
    if (retryTimer !== null) return;
    var wait = Math.max(0, lastAttempt + RETRY_MS - Date.now());
    retryTimer = window.setTimeout(connect, wait);
  }

  function send(text) {
    if (open) socket.send(text);
    else outbox.push(text);
  }

  window.QuarnBridge = {
    // Sends "req" + name with the data; `done(data, ok)` gets the reply, when one comes.
    request: function (name, data, done) {
      var id = nextSessionId++;
      if (done) waiting[id] = done;
      var message = {ApiName: 'req' + name, SessionId: id};
      if (data !== undefined) message.Data = data;
      send(JSON.stringify(message));
      return id;
    },
    // Calls `handler(data)` on every push "rep" + name.
    onPush: function (name, handler) {
      (pushHandlers['rep' + name] = pushHandlers['rep' + name] || []).push(handler);
    },
    // Calls `handler()` on every (re)connection.
    onConnect: function (handler) {
      connectHandlers.push(handler);
      if (open) handler();
    },
    isOpen: function () { return open; }
  };
  connect();
})();
