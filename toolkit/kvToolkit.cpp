// Toolkit units are added beside this file.
