// The credentials' server state: their status (the start redirect reads it too) and the commands that save
// and clear them, each of which has the status read again; and where the output folder is.
import { mutationOptions, queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { clearCredentials, getCredentials, getOutputDirectory, setCredentials } from "@/lib/api";

export const credentialsQuery = () => queryOptions({ queryKey: ["credentials"], queryFn: getCredentials });

export function useCredentials() {
  return useQuery(credentialsQuery());
}

export const setCredentialsMutation = () =>
  mutationOptions({
    mutationFn: ({ accountId, apiToken }: { accountId: string; apiToken: string }) =>
      setCredentials(accountId, apiToken),
  });

export const clearCredentialsMutation = () => mutationOptions({ mutationFn: () => clearCredentials() });

export function useSetCredentials() {
  const client = useQueryClient();
  return useMutation({
    ...setCredentialsMutation(),
    onSuccess: () => client.invalidateQueries({ queryKey: credentialsQuery().queryKey }),
  });
}

export function useClearCredentials() {
  const client = useQueryClient();
  return useMutation({
    ...clearCredentialsMutation(),
    onSuccess: () => client.invalidateQueries({ queryKey: credentialsQuery().queryKey }),
  });
}

// The output folder's full path; it does not change while the program runs.
export const outputDirectoryQuery = () =>
  queryOptions({ queryKey: ["output-directory"], queryFn: getOutputDirectory, staleTime: Infinity });

export function useOutputDirectory() {
  return useQuery(outputDirectoryQuery());
}
