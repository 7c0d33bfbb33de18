// The world store and records.
namespace nubo::world {}
