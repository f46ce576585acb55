// Placeholder so the library has a source until the platform modules arrive.
namespace kestrune::platform {}
