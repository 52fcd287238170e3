// Filter entry point and exported C interface of the plug-in.
