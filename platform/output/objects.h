// Output-object classes of the host's output delivery: class records with method tables
// that the modules' dispatcher walks by method number.
#pragma once

#include <memory>
#include <vector>

#include "host/wyb.h"

namespace qtx::platform {

class OutputClass {
 public:
  explicit OutputClass(OutputClass* parent = nullptr, int32_t mask = 31);
  OutputClass(const OutputClass&) = delete;
  OutputClass& operator=(const OutputClass&) = delete;
  void addMethod(int32_t number, WybMethodFn fn, int32_t methodContext = 0, void* entryContext = nullptr);
  void setClassOperation(WybClassOperationFn fn, void* context);
  WybClassRecord* record() { return &record_; }

 private:
  WybClassRecord record_{};
  std::vector<WybMethodEntry*> table_;
  std::vector<std::unique_ptr<WybMethodEntry>> entries_;
  std::vector<std::unique_ptr<WybMethodDescriptor>> descriptors_;
  void* classOperation_[1] = {nullptr};
};

// The class of the loader object that starts every output session.
OutputClass& outputLoaderClass();

}  // namespace qtx::platform
