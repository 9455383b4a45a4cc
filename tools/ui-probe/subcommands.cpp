// The table of ui-probe's subcommands; each is defined in a file of its own.
#include "tools/ui-probe/probe.h"

namespace uiprobe {

// These prototypes stand in for a header, so the compiler never checks them against the files that
// define the functions. Change a signature in one place only and the table still compiles, but
// linking fails because the overload named here has no definition. They must also stay inside
// uiprobe and outside an unnamed namespace, as the definitions are.
int runWindows(Probe& probe, const std::vector<std::string>& args);
// Of the --types masks, only 1, 2 and 4 pick a segment of their own; every other value, so 3 as
// well as 7, clicks segment3. An area the wizard's list does not hold starts no scan, and the run
// then ends at its time limit with status 1.
int runSetup(Probe& probe, const std::vector<std::string>& args);
int runReserve(Probe& probe, const std::vector<std::string>& args);
int runCaptions(Probe& probe, const std::vector<std::string>& args);
// The guide tests parse this output: a dump without a closing "done" line counts as cut short even
// when the exit status is 0, and a non-zero status while polling counts as an empty guide.
int runGuide(Probe& probe, const std::vector<std::string>& args);
int runGuideGrid(Probe& probe, const std::vector<std::string>& args);
// The cloud test reads the "cloud-storage" line of this command: 2 GiB stored against a quota of
// 8589934592 bytes has to appear as "2.0GB/8.0GB" with a percentage starting "25%".
int runSettings(Probe& probe, const std::vector<std::string>& args);
// The sign-in test compares the "page" lines in order and reads "skip" from the first one, so a
// page added, dropped or reordered here changes what that test sees.
int runCloudSignin(Probe& probe, const std::vector<std::string>& args);
// Tests tell reception errors apart by the "code" of a "screen-error" line, such as E201, and take
// kFIRST_FRAME_DISPLAYED as the sign that play has begun.
int runOsd(Probe& probe, const std::vector<std::string>& args);
int runRecordings(Probe& probe, const std::vector<std::string>& args);
int runPlayer(Probe& probe, const std::vector<std::string>& args);
int runRender(Probe& probe, const std::vector<std::string>& args);
int runPages(Probe& probe, const std::vector<std::string>& args);
int runTexts(Probe& probe, const std::vector<std::string>& args);
int runRemote(Probe& probe, const std::vector<std::string>& args);

// Hands out the one shared table by const reference, so callers can read the rows but not add to
// them or alter them.
const std::vector<Subcommand>& subcommands() {
  // Built on the first call, which keeps it independent of the order in which other files' globals
  // are initialised. Each row is filled by position: name, usage text, function. A function
  // declared above but given no row still compiles, yet cannot be found through this table.
  // Adjacent string pieces are joined with nothing between them, so a piece that continues must
  // end in its own space. "guide" is also the beginning of "guide-grid", so names have to be
  // compared whole.
  static const std::vector<Subcommand> table{
      {"windows", "windows [--seconds N]: the top-level windows shown and closed within N seconds (5)",
       runWindows},
      {"setup", "setup [--area N] [--types MASK] [--seconds S] [--quit-scanning D]: pairs, scans and closes the setup wizard", runSetup},
      {"reserve",
       "reserve --program SID:EID|SID:next | --time SID --start +S --minutes N [--until-recording] [--seconds T]: "
       "a reservation stored through its window; the manager's reload that lists it",
       runReserve},
      {"captions",
       "captions --ts FILE --service SID [--seconds N] [--packet-size 188|192] --shots DIR: the file's service "
       "played through the stream layer with captions on; each caption shown, its shot and cells",
       runCaptions},
      {"guide",
       "guide --dump [--wait-days N] [--offline] [--seconds T]: the guide store's services and programmes per day, "
       "once the tuner's guide fills days 0 to N-1 of the terrestrial services (or the saved copy is loaded)",
       runGuide},
      {"guide-grid",
       "guide-grid --shot PATH [--zoom S] [--day D] [--seconds N]: the guide window's grid rendered alone to a PNG; its "
       "columns' items in grid coordinates",
       runGuideGrid},
      {"settings",
       "settings [--pane ID] [--epg-update] [--board-scan] [--record-quality Q] [--apply off|auto|upnp|manual:IN:OUT] "
       "[--seconds S]: the settings window's toolbar and information rows; with --epg-update the guide update's "
       "progress to its end; with --board-scan the bulletin board a board scan collects; with --record-quality the "
       "recording quality shown, then Q chosen; with --pane RemoteSetting the remote connection pane's state, and "
       "with --apply that setting applied through its controls",
       runSettings},
      {"cloud-signin",
       "cloud-signin [--seconds S]: the settings' cloud-recording window from the offer to register: the guide, "
       "introduction and signing-in pages, the user-code page opened and entered, the logged-in page and the "
       "account on the tuner",
       runCloudSignin},
      {"osd",
       "osd --service SID [--direct-record] [--seconds N]: plays the service; every screen error and the player's "
       "notifications; with --direct-record a recording started from the live OSD's record button and menu",
       runOsd},
      {"recordings",
       "recordings [--wait-added N] [--delete OBJECT_ID] [--disc-burn N] [--play-first [--grab PATH]] [--seconds S]: "
       "the recordings tab's list notifications and rows; a recording deleted on the tuner and the list after "
       "the refresh that follows; the first N rows added to the disc burn (the disc writer launched when it "
       "does not run); the first row played through the player, its framebuffer written as a PNG",
       runRecordings},
      {"player",
       "player --service SID [--seconds N] [--grab PATH]: the service played in the main window; its first frame, "
       "then after N seconds (8) of presented pictures (a restart waited for) the shared 1280x720 framebuffer as a PNG",
       runPlayer},
      {"render",
       "render --service SID [--seconds N] [--settle S]: the service played in the main window; from S seconds (2) "
       "after its first frame, for N seconds (20), the video layer's paints, the pictures drawn and the subtitle "
       "view's paints",
       runRender},
      {"remote",
       "remote --service SID [--seconds N] [--grab PATH]: chooses remote viewing in the connection window; every "
       "remote-viewing notification, the tunnels' local ports and their start; then the service played and "
       "grabbed as player does, and what the application holds of its guide and logo",
       runRemote},
      {"pages",
       "pages [--recordings N] [--play-first] [--reserve-first] [--seconds S]: the management window's HTML "
       "pages read in the page: the recordings page's rows (the first one played), the programme list of day 0 "
       "(its first programme from two minutes on reserved) and the reservation page listing the reservation",
       runPages},
      {"texts",
       "texts [--wizard] [--seconds S]: every text the windows show (the setup wizard's pages with --wizard; else the "
       "connection window, the main window, its menus, OSD, tabs, the guide, a reservation window, the settings panes "
       "and an alert of each table), whether it fits its control, and the string tables' misses",
       runTexts},
  };
  // The reference stays valid after the return because the table is static; a plain local here
  // would leave callers with a dangling one.
  return table;
}

}  // namespace uiprobe
