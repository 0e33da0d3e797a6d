/*
 * Makes filters for the class factory and forwards the pipeline's calls to the render core inside
 * each. Only StartOperation takes the process-wide job lock, and it gives the lock back on every
 * way out.
 */
#include "filter/filter_object.h"

#include <semaphore>

#include "base/scope_exit.h"

namespace xpsrender::filter {
namespace {

// One job at a time in the process, whatever filter runs it.
std::binary_semaphore& jobLock() {
  static std::binary_semaphore lock(1);
  return lock;
}

}  // namespace

ComPtr<FilterObject> FilterObject::create(const JobRunner& runner) {
  auto core = RenderCore::create(runner);
  if (!core) return nullptr;
  return makeObject<FilterObject>(std::move(core));
}

HRESULT FilterObject::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* properties,
                                       IPrintPipelineManagerControl* control) {
  return core_->InitializeFilter(communicator, properties, control);
}

// Does not take the job lock: it would otherwise wait for the very job that it is meant to cancel.
HRESULT FilterObject::ShutdownOperation() { return core_->ShutdownOperation(); }

HRESULT FilterObject::StartOperation() {
  jobLock().acquire();
  const ScopeExit release([] { jobLock().release(); });
  return core_->StartOperation();
}

HRESULT FilterObject::GetClassInfo(ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto filter = FilterObject::create(runner_);
  if (!filter) return E_OUTOFMEMORY;
  // The caller's reference comes from QueryInterface. The local one goes on return, so an
  // unsupported interface also destroys the new filter.
  return filter->QueryInterface(iid, object);
}

HRESULT FilterFactory::LockServer(BOOL lock) {
  if (lock != 0) {
    ++ModuleLock::count();
  } else {
    --ModuleLock::count();
  }
  return S_OK;
}

}  // namespace xpsrender::filter
