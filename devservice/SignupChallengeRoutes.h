#pragma once

namespace quillary::dev {

class DevService;

// GET /auth/native-signup-challenge: the sign-up bot check. The development page passes at
// once and posts {"kind": "verified", "token": <a new one-use token>} on the
// "quillarySignupChallenge" message channel, or {"kind": "not_required"} while the check is
// switched off. With dev controls, POST /__dev/signup/challenge {"required": bool} switches it.
void registerSignupChallengeRoutes(DevService &service);

} // namespace quillary::dev
