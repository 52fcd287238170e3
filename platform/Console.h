#pragma once

// True when the process is an interactive console program: its standard input and standard
// output are both terminals, so a pause for a key reaches a user who sees the message. Pauses
// meant for such a user are skipped otherwise (a pipe, a file, a batch run, a service).
bool interactiveConsole();
