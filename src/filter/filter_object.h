// The filter object that the pipeline creates, its class factory, and the module's lock count.
// The filter is a thin shell around one render core; it makes the jobs of all filters of the
// process run one at a time, since the interpreter's caches and pools are not shared safely.
#pragma once

#include "filter/render_core.h"
#include "platform/com_object.h"

namespace xpsrender::filter {

class FilterObject final : public ComObject<FilterObject, IPrintPipelineFilter, IProvideClassInfo> {
 public:
  // Null when memory is short.
  static ComPtr<FilterObject> create(const JobRunner& runner);
  explicit FilterObject(ComPtr<RenderCore> core) : core_(std::move(core)) {}

  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* properties,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  // Waits until no other job of the process runs.
  HRESULT StartOperation() override;
  HRESULT GetClassInfo(ITypeInfo** info) override;

 private:
  ModuleLock lock_;
  ComPtr<RenderCore> core_;
};

class FilterFactory final : public ComObject<FilterFactory, IClassFactory> {
 public:
  explicit FilterFactory(JobRunner runner) : runner_(std::move(runner)) {}

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  JobRunner runner_;
};

}  // namespace xpsrender::filter
