// The module's four entry points, as the pipeline finds them, and the job that its filters run.
#pragma once

#include "base/memory.h"
#include "base/message_log.h"
#include "filter/render_core.h"
#include "platform/unknown.h"

#define XPSRENDER_EXPORT extern "C" __attribute__((visibility("default")))

XPSRENDER_EXPORT xpsrender::platform::HRESULT DllGetClassObject(const xpsrender::platform::CLSID& id,
                                                                const xpsrender::platform::IID& iid, void** object);
XPSRENDER_EXPORT xpsrender::platform::HRESULT DllCanUnloadNow();
XPSRENDER_EXPORT xpsrender::platform::HRESULT DllRegisterServer();
XPSRENDER_EXPORT xpsrender::platform::HRESULT DllUnregisterServer();

namespace xpsrender::filter {

// Interprets the job that the core's input delivers, through a ZIP reader and part directory of
// its own, which read the input to its end when they go.
XPSResult interpretCoreJob(RenderCore& core);
// The same, with the job's memory from `memory` in place of the core's.
XPSResult interpretCoreJobWith(RenderCore& core, pmContext& memory);

// Hands every line that the job's log writes to `sink` too. The core is the one published in the
// property bag; false for any other object.
bool attachMessageSink(platform::IUnknown* core, MessageLog::Sink sink);

}  // namespace xpsrender::filter
