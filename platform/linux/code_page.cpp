// Linux: the code page of the process's text. File names and the command
// line are UTF-8 here, so the answers are those of a Windows system set to
// UTF-8: no byte leads a double-byte character.
#include "platform_api.h"

UINT GetACP(void)
{
    return CP_UTF8;
}

BOOL IsDBCSLeadByte(BYTE)
{
    return 0;
}
