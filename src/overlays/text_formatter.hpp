// Owner of a formatter context of the text-modifier library.
#pragma once

#include "phrasemill.h"

namespace zanthe {

// A formatter context of the text-modifier library, or none.
class FormatterContext {
  public:
    FormatterContext() : context_(phrasemill_init(nullptr)) {}
    FormatterContext(const FormatterContext &) = delete;
    FormatterContext &operator=(const FormatterContext &) = delete;
    // The library promises nothing for a null context: release only its own.
    ~FormatterContext() {
        if (context_ != nullptr) {
            phrasemill_exit(context_);
        }
    }

    phrasemill_context *get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

  private:
    phrasemill_context *context_ = nullptr;
};

}  // namespace zanthe
