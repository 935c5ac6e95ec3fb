// The DB2 backup agent's run: the main order over the parsed line, the
// backup, and the restore's gathering, plan and run.
#pragma once

// The agent's run: the main order. Returns the exit status.
int KestrelMain(int argc, char** argv);
