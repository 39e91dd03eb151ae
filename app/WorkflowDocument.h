// An open document as the display-free workflows know it. The frame's document class (and a
// test's) derives from it; a workflow holds it only to hand it back to its host, which alone
// knows the class it is, so no document travels as an untyped pointer.
#pragma once

namespace orb {

class WorkflowDocument {
 public:
  virtual ~WorkflowDocument() = default;

 protected:
  WorkflowDocument() = default;
  WorkflowDocument(const WorkflowDocument&) = default;
  WorkflowDocument& operator=(const WorkflowDocument&) = default;
};

// Non-owning: the host owns its documents and says which are still open.
using DocHandle = WorkflowDocument*;

}  // namespace orb
