// Whether the test runs under Wine, for the few checks of the machine's own
// libraries that Wine is known not to honour.
#pragma once

namespace ksv::test {

bool RunningUnderWine();

}  // namespace ksv::test
