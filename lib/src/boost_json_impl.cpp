// Boost.JSON is used header-only so the native and the Windows cross build link the same way.
#include <boost/json/src.hpp>
