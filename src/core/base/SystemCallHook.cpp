/*
 * Publishes the hook pointer with release order, matching InstalledSystemCallHook's acquire fence.
 */
#include "core/base/SystemCallHook.h"

namespace ostrel::base {

void InstallSystemCallHook(SystemCallHook* hook)
{
    detail::g_systemCallHook.store(hook, std::memory_order_release);
}

}
