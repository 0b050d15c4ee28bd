export { CommandError, invoke_command, to_command_error, type CommandErrorDetail } from "./command";
export { commands } from "./commands";
export { api_call } from "./api";
export { MESSAGES, error_code_of, error_message, message_for_code } from "./messages";
export { QUERY_KEYS } from "./query_keys";
export { SIGNED_OUT, create_query_client, sign_out_locally } from "./query_client";
export * from "./hooks";
export { Gate } from "./Gate";
export type * from "./types";
