// The administrator-password window: the user's name shown, a password field (its text never
// shown), a note that the password was refused (hidden at first), Cancel and OK. Run
// application-modal on the main thread. OK hands the typed text to submit once per press;
// submit answers whether it was accepted: accepted ends the run with 0, refused shows the note
// and keeps the window open. Cancel ends the run with 1; closing the window ends it with 2.
#pragma once

#include <functional>
#include <string>

namespace quarn::ui {

int run_password_window(const std::string& title, const std::string& user_name,
                        const std::string& refused_note,
                        const std::function<bool(const std::string& password)>& submit);

}  // namespace quarn::ui
