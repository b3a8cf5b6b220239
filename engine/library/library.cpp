// Library start-up and the exported interface live here.
