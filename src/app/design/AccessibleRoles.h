#pragma once
// Roles for assistive technology that Qt's own accessible objects do not give our widgets. Choices above
// all, as a screen reader must hear them: each option of an exclusive set a radio button that says
// whether it is the chosen one, and the set a group named after what is being chosen (Qt exposes a
// checkable button as a check box, and a plain button as a button without any state, whatever it shows).

class QAbstractButton;
class QWidget;

namespace pelm {

// Makes `button` a radio button to assistive technology: checkable, checked while the button is checked,
// named by its accessible name or else its text; its action ("Toggle") clicks it. The button must be
// checkable; an owner that decides the choice itself keeps the check in step with it (a click then only
// asks for the choice). Call it where the button is made.
void exposeAsRadioButton(QAbstractButton& button);

// Makes `container` a group to assistive technology ("panel" on AT-SPI), named by its accessible name.
void exposeAsGroup(QWidget& container);

// Makes `widget` a notification to assistive technology ("notification" on AT-SPI), named by its
// accessible name, which a screen reader speaks as it appears (`SpokenNotification`): alone, as its
// parent there is the application, not the window or dialog that shows it.
void exposeAsNotification(QWidget& widget);

// Makes `widget` a status to assistive technology ("status bar" on AT-SPI), named and described by its
// accessible name and description, for a screen reader that reads it when asked (none speaks its changes
// unasked: see SpokenNotification).
void exposeAsStatus(QWidget& widget);

}  // namespace pelm
