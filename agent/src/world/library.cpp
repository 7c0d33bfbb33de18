// The agent library: tool server, tool families, runner coordinator, prompts and quest flow.
// Its parts land here as they are built; nubo-api links it and nubo-agent compiles it in.
namespace nubo::agent {}
