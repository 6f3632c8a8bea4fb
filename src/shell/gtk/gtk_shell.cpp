// GTK + WebKitGTK backend of the shell.
