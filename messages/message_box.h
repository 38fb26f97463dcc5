// The modal message box, titled with the program's own file name.
#ifndef LUMENAR_MESSAGE_BOX_H
#define LUMENAR_MESSAGE_BOX_H

enum { CAPTION_LENGTH = 32 };

// Derives the box's title from a command line into caption, which has room
// for CAPTION_LENGTH characters and a terminator.
void BuildCaption(const char *commandLine, char *caption);

// Shows the message; false when it could not be shown at all (the box
// failed, or, without a display, the line could not be written).
bool ShowMessageBox(const char *message);

#endif
