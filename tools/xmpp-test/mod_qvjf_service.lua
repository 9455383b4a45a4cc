-- The remote-viewing service's side for tests (prosody 0.12):
--   the ad-hoc command "http://<qvjf_service_domain>/protocol/qvjf#get-params" answers a data
--   form of the table qvjf_params (name -> value text), with the entries of
--   qvjf_account_params[<account's user name>] in place of those of the same name;
--   the Jingle information query "google:jingleinfo" answers qvjf_stun {host, udp}, qvjf_relay
--   {host, udp, token} and publicip = the address the session comes from;
--   pings (XEP-0199) to the server are counted per session and logged as
--   "qvjf ping <n> from <full JID> after <s> s" (seconds since the session's get-params answer;
--   mod_ping still answers them).
local st = require "util.stanza";
local now = require "util.time".now;

local xmlns_commands = "http://jabber.org/protocol/commands";
local service_domain = module:get_option_string("qvjf_service_domain", module.host);
local node = "http://" .. service_domain .. "/protocol/qvjf#get-params";
local params = module:get_option("qvjf_params", {});
local account_params = module:get_option("qvjf_account_params", {});
local answered = setmetatable({}, { __mode = "k" });
local stun = module:get_option("qvjf_stun");
local relay = module:get_option("qvjf_relay");

module:hook("iq-set/host/" .. xmlns_commands .. ":command", function(event)
	local origin, stanza = event.origin, event.stanza;
	local command = stanza.tags[1];
	if command.attr.node ~= node then return; end
	local values = {};
	for name, value in pairs(params) do values[name] = value; end
	for name, value in pairs(account_params[origin.username or ""] or {}) do values[name] = value; end
	local names = {};
	for name in pairs(values) do names[#names + 1] = name; end
	table.sort(names);
	local reply = st.reply(stanza):tag("command", { xmlns = xmlns_commands, node = node,
		status = "completed", sessionid = "qvjf" }):tag("x", { xmlns = "jabber:x:data", type = "result" });
	for _, name in ipairs(names) do
		reply:tag("field", { var = name }):tag("value"):text(tostring(values[name])):up():up();
	end
	module:log("info", "qvjf get-params from %s", origin.full_jid or "?");
	answered[origin] = now();
	origin.send(reply);
	return true;
end, 10);

local function jingleinfo(event)
	local origin, stanza = event.origin, event.stanza;
	local reply = st.reply(stanza):tag("query", { xmlns = "google:jingleinfo" });
	if stun then
		reply:tag("stun"):tag("server", { host = stun.host, udp = tostring(stun.udp) }):up():up();
	end
	if relay then
		reply:tag("relay"):tag("token"):text(relay.token or ""):up();
		reply:tag("server", { host = relay.host, udp = tostring(relay.udp) }):up():up();
	end
	reply:tag("publicip", { ip = origin.ip }):up();
	origin.send(reply);
	return true;
end
module:hook("iq-get/self/google:jingleinfo:query", jingleinfo);
module:hook("iq-get/host/google:jingleinfo:query", jingleinfo);

local pings = setmetatable({}, { __mode = "k" });
module:hook("iq-get/host/urn:xmpp:ping:ping", function(event)
	local origin = event.origin;
	pings[origin] = (pings[origin] or 0) + 1;
	module:log("info", "qvjf ping %d from %s after %.1f s", pings[origin], origin.full_jid or "?",
		now() - (answered[origin] or now()));
end, 10);
