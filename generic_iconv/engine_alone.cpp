// Nothing of its own: the shared object around the whole engine that the
// build links to prove the engine stands without a module.
