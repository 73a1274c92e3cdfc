#pragma once
// An in-memory accessibility interface: the test sets the focused element, the result of inserting and
// what the selection reads as; inserted texts are recorded.

#include <vector>

#include "platform/AccessibleText.h"

namespace pelm {

class FakeAccessibleText final : public AccessibleText {
public:
    std::optional<FocusedElement> focused;
    InsertResult insertResult = 0;
    SelectionProbe selection;
    std::vector<std::pair<AccessibleElement, QString>> inserted;
    int probes = 0;

    std::optional<FocusedElement> focusedElement() const override { return focused; }

    [[nodiscard]] QCoro::Task<InsertResult> replaceSelection(AccessibleElement element,
                                                             QString text) override {
        if (insertResult == 0) {
            inserted.emplace_back(std::move(element), std::move(text));
        }
        co_return insertResult;
    }

    [[nodiscard]] QCoro::Task<SelectionProbe> probeSelection() override {
        ++probes;
        co_return SelectionProbe(selection);
    }
};

}  // namespace pelm
