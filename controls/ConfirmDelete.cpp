/*
 * Shows a question box asking to delete the record and returns true only for OK.
 */
#include "ConfirmDelete.h"

#include "Dialogs.h"

bool ConfirmDelete() {
    return ShowBox({QStringLiteral("Confirm"), QStringLiteral("Delete record?"), BoxIcon::Question,
                    BoxButtons::OkCancel}) == BoxAnswer::Ok;
}
