#pragma once

namespace quillary::dev {

class DevService;

// The account routes that follow sign-in: sign-up by e-mail code and by password
// (/api/auth/signup-*), onboarding progress and access in both generations
// (/api/me/onboarding...), and e-mail verification (/api/me/email-verification). With the
// development controls on, also GET and DELETE /__dev/mail, the outbox of codes.
void registerAccountRoutes(DevService &service);

void registerSignupRoutes(DevService &service);
void registerOnboardingRoutes(DevService &service);
void registerEmailVerificationRoutes(DevService &service);
void registerGoogleAuthRoutes(DevService &service);

} // namespace quillary::dev
