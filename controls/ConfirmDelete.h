#pragma once

// Asks "Delete record?" in the "Confirm" box (question icon, OK the default, Cancel); true when
// the user answered OK.
bool ConfirmDelete();
