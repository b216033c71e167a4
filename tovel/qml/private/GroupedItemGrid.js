// The item loaders that one grouped item grid has created so far.

var itemLoaders = []
