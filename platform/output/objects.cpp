#include "platform/output/objects.h"

#include "platform/session/session.h"

namespace qtx::platform {

OutputClass::OutputClass(OutputClass* parent, int32_t mask) : table_(static_cast<size_t>(mask) + 1, nullptr) {
  record_.parent = parent ? parent->record() : nullptr;
  record_.methods = table_.data();
  record_.mask = mask;
}

void OutputClass::addMethod(int32_t number, WybMethodFn fn, int32_t methodContext, void* entryContext) {
  auto d = std::make_unique<WybMethodDescriptor>();
  d->function = reinterpret_cast<void*>(fn);
  d->context = methodContext;
  auto e = std::make_unique<WybMethodEntry>();
  e->context = entryContext;
  e->descriptor = d.get();
  e->number = number;
  WybMethodEntry*& slot = table_[static_cast<size_t>(number & record_.mask)];
  e->next = slot;
  slot = e.get();
  descriptors_.push_back(std::move(d));
  entries_.push_back(std::move(e));
}

void OutputClass::setClassOperation(WybClassOperationFn fn, void* context) {
  classOperation_[0] = reinterpret_cast<void*>(fn);
  record_.classOperation = classOperation_;
  record_.classContext = context;
}

namespace {

struct LoaderObject : WybObject {};

int32_t releaseLoader(WybObject* object, void*, int32_t operation, int64_t, int64_t) {
  if (operation == kWybReleaseObject) delete static_cast<LoaderObject*>(object);
  return 0;
}

int32_t outputLoaderCreate(void** loader, void*, void*) {
  auto* object = new LoaderObject();
  object->classRecord = outputLoaderClass().record();
  *loader = object;
  return 0;
}

QTX_INSTALLER(installOutputServices) { s.install<svc::hostOutputLoaderCreate>(&outputLoaderCreate); }

}  // namespace

OutputClass& outputLoaderClass() {
  static OutputClass* cls = [] {
    auto* c = new OutputClass();
    c->setClassOperation(&releaseLoader, nullptr);
    return c;
  }();
  return *cls;
}

}  // namespace qtx::platform
