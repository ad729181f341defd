#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillary {

class BundleInfo;

// Where the account and e-mail steps hold their bot check. The check reports whether a send
// may go ahead and with which one-use token; each new identity of the step makes a new check.
using SignupChallengeResult = std::function<void(bool ready, std::optional<QString> token)>;
using SignupChallengeFactory = std::function<QWidget *(SignupChallengeResult result, QWidget *parent)>;

// The host the bot-check widget may load from: the bundle's value, or none (only the page's
// own frames load).
[[nodiscard]] QString signupChallengeWidgetHost(const BundleInfo &bundle);

// The check the pages use unless given another: the service's web page.
SignupChallengeFactory &installedSignupChallenge();

} // namespace quillary
