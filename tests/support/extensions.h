// Host extensions as the tests drive them.
#pragma once

#include "host/context.h"
#include "host/extension.h"

namespace qtx::test {

// The run's journal, as the engine opens it for its extensions; nullptr when it cannot be made.
inline HostJournal* openRunJournal(HostContext* context) {
  HostExtensionLoader* loader = context->extensionLoader;
  HostJournalDescriptor descriptor{kJournalDescriptorFlags, {}};
  return loader->createJournal(loader, &descriptor, 0, kRunJournalName);
}

}  // namespace qtx::test
