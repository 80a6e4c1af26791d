// Whether the test runs under Wine rather than on Windows itself: some system
// behaviours that the agent relies on are missing there, and the tests that
// look for them say so instead of failing.
#pragma once

namespace ksv::test {

bool RunningUnderWine();

}  // namespace ksv::test
