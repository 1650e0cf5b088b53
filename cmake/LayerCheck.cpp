// The layer checks link one layer's whole archive into a shared object that must resolve every
// symbol from the layers below; this file only gives that shared object a source of its own.
