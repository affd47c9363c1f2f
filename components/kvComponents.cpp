// Component units are added beside this file.
