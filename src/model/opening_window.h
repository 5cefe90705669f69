#pragma once
// Whether the copy engine may open new positions now. The market-close guard closes the whole
// account in two waves before the US close; an opening taken between the first wave and the
// close would be closed at once or, after the second wave, stay open overnight.
namespace tandrel::model {

class OpeningWindow {
public:
    virtual ~OpeningWindow() = default;
    // True while new positions must not be opened (the copy engine refuses them for good).
    virtual bool openings_blocked() const = 0;
};

}  // namespace tandrel::model
