// The one-line status bar, kept at the bottom of its parent across the parent's width.
#pragma once

#include "Controls.h"

#include <string>
#include <vector>

class QLabel;

class TStatusBar : public TControl {
public:
    explicit TStatusBar(TWinControl* Parent);

    const std::string& SimpleText() const { return text; }
    void SetSimpleText(const std::string& Gbk);

    // A field of a part's own at the right, made when first set, in the order first set: the
    // part's lasting state in a few characters, with the full text as its tooltip and accessible
    // description. The simple text never reaches it, so a notice there outlives the next reply.
    void SetField(const std::string& Name, const std::string& ShortGbk, const std::string& FullGbk);
    // Empty for a field never set.
    std::string FieldText(const std::string& Name) const;
    std::string FieldFullText(const std::string& Name) const;

private:
    struct Field {
        std::string name;
        QLabel* label;
        std::string shortText;
        std::string fullText;
    };
    const Field* field(const std::string& Name) const;

    QLabel* label;
    std::string text;
    std::vector<Field> fields;
};
