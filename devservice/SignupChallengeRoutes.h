#pragma once

namespace quillary::dev {

class DevService;

// GET /auth/native-signup-challenge: the sign-up bot check. The development page passes at
// once and posts {"kind": "verified", "token": <a new random token>} on the
// "quillarySignupChallenge" message channel.
void registerSignupChallengeRoutes(DevService &service);

} // namespace quillary::dev
