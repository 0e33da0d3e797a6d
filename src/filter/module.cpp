/*
 * Joins the module's entry points to the job that its filters run. DllGetClassObject gives the
 * factory interpretCoreJob as its runner, and each core calls that runner once its input is ready.
 */
#include "filter/module.h"

#include "base/scope_exit.h"
#include "filter/filter_object.h"
#include "filter/module_lock.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/flow/job_entry.h"

using namespace xpsrender;
using namespace xpsrender::platform;

namespace xpsrender::filter {

XPSResult interpretCoreJob(RenderCore& core) { return interpretCoreJobWith(core, core.memory()); }

XPSResult interpretCoreJobWith(RenderCore& core, pmContext& memory) {
  // Every room polls the core's cancel flag through the job's memory while the job runs.
  memory.watchCancel(&core.cancelFlag());
  // Declared before the reader and the directory, so it runs after both are destroyed; the cancel
  // flag is still watched while they finish with the input.
  const ScopeExit unwatch([&memory] { memory.watchCancel(nullptr); });
  ZipPartReader reader(memory, core.input(), core.log());
  PartDirectory directory(memory, reader, core.log());
  return XPSInterpretJob(memory, core, core.log(), core.dispositions(), directory);
}

bool attachMessageSink(IUnknown* core, MessageLog::Sink sink) {
  if (core == nullptr) return false;
  ComPtr<ICoreFilterXpsRender> typed;
  if (failed(ComPtr<IUnknown>(core).queryInterface(typed)) || !typed) return false;
  // The cast relies on RenderCore being the class behind this interface; the query alone proves
  // only the interface.
  static_cast<RenderCore*>(typed.get())->log().setSink(std::move(sink));
  return true;
}

}  // namespace xpsrender::filter

HRESULT DllGetClassObject(const CLSID& id, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (id != kFilterClassId) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = makeObject<filter::FilterFactory>(filter::interpretCoreJob);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(iid, object);
}

// S_FALSE keeps the module loaded while a filter, a core or a factory lock is counted.
HRESULT DllCanUnloadNow() { return filter::ModuleLock::count() == 0 ? S_OK : S_FALSE; }
HRESULT DllRegisterServer() { return S_OK; }
HRESULT DllUnregisterServer() { return S_OK; }
