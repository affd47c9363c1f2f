// Application units are added beside this file.
